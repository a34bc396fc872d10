// The two cameras' addresses remembered across runs, in the XDG configuration
// folder ($XDG_CONFIG_HOME/feedtoggle/feedtoggle.conf, else ~/.config/...).
// The file holds each address without user-info and its user name; a password
// never goes there (SecretStore keeps it where a secret store runs). Main thread.
#pragma once

#include <string>

struct TCameraEntry
{
    std::string Address; // without user-info; empty: not set
    std::string User;
};

// A typed address split for keeping: the address without user-info and the
// credentials it held (percent-decoded). Text without credentials comes back as
// it is. False with Error for an address whose host or port no road can use.
bool SplitCameraAddress(const std::string& Text, TCameraEntry& Entry, std::string& Password,
                        std::string& Error);
// Address with User and Password written into its user-info (percent-encoded),
// for playing; Address as it is when it has no host part or both are empty.
std::string CameraAddressWithCredentials(const std::string& Address, const std::string& User,
                                         const std::string& Password);

class TCameraSettings
{
  public:
    explicit TCameraSettings(std::string File);
    // The file in the user's XDG configuration folder.
    static std::string DefaultFile();

    const std::string& File() const { return FFile; }
    // Camera: 1 or 2. An entry with nothing set when the file has none.
    TCameraEntry Load(int Camera) const;
    // Writes the entry (user-info of its address dropped); false when the file
    // cannot be written, or, writing nothing, when the address still holds a
    // password (a password field of its query).
    bool Save(int Camera, const TCameraEntry& Entry);

  private:
    std::string FFile;
};
