// lx://HOST:PORT addresses and serving a camera to them: feedtoggle --serve runs a
// camera and a sender without a window; the probe and the window watch such an
// address through a receiver.
#pragma once

#include "Probe.h"

#include <atomic>
#include <cstdint>
#include <string>

class TLxCamReceiver;

// "lx://[:SECRET@]HOST[:PORT]" (port 7777 when missing; an IPv6 host in brackets).
// Secret: the address's password, percent-decoded, empty when it has none.
bool IsStreamAddress(const std::string& Address);
bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port);
bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port, std::string& Secret);
// "[HOST:]PORT" of --serve; the host defaults to 127.0.0.1 (an IPv6 one in
// brackets); port 0 listens on any free port.
bool SplitServeAddress(const std::string& Text, std::string& Host, uint16_t& Port);
// The first line of a secret file, without its line break. False with the cause in
// Error when the file cannot be read or the line is empty.
bool ReadSecretFile(const std::string& Path, std::string& Secret, std::string& Error);

// Serves the camera at CamURL on Host:Port until Stop is set (or Seconds passed when
// above 0); receivers must prove the secret of SecretFile when one is given. Prints
// one JSON line when listening and one per receiver that connects, is refused or
// leaves. Returns the exit status (0; 1 when the port cannot be listened on; 2 for a
// bad address or secret file).
int RunServe(const std::string& Listen, const std::string& CamURL, const std::string& SecretFile,
             const std::atomic<bool>& Stop, double Seconds = 0);

// The probe of an lx:// address.
TProbeResult RunStreamProbe(const TProbeSettings& Settings);

// A receiver watching Address (connects to the sender, retrying while it is away).
// Secret: the link's shared secret; empty takes the address's password. Main thread.
void StartStreamReceiver(TLxCamReceiver& Receiver, const std::string& Address,
                         const std::string& Secret = std::string());
