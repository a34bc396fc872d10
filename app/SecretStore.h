// Camera passwords in the desktop's secret store (the Secret Service: GNOME
// Keyring, KWallet), reached through libsecret loaded at run time, so that the
// program runs where neither the library nor a store exists: a password is then
// kept for the run only and asked for again at the next.
//
// Every call is synchronous D-Bus and runs on the main thread, on a button press
// or when the address dialog is accepted, never while pictures are drawn.
#pragma once

#include <string>

struct TSecretKey
{
    std::string Camera;  // "1" or "2"
    std::string Address; // without user-info
    std::string User;
};

class TSecretStore
{
  public:
    // libsecret loaded with every entry the store needs (tried once).
    static bool Loaded();
    // Replaces the camera's stored password by Password; false with the cause in
    // Error when no store took it (no library, no store running, locked).
    static bool Store(const TSecretKey& Key, const std::string& Password, std::string& Error);
    // The password stored for exactly this camera, address and user; false when
    // there is none or no store answered.
    static bool Lookup(const TSecretKey& Key, std::string& Password);
    // Forgets every password stored for the camera.
    static void Clear(const std::string& Camera);
};
