// FeedToggle entry point. Until the window lands this prints the library's status.
#include <cstdio>

int main()
{
    std::printf("FeedToggle %s\n", FEEDTOGGLE_VERSION);
    return 0;
}
