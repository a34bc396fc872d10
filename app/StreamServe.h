// lx://HOST:PORT addresses and serving a camera to them: feedtoggle --serve runs a
// camera and a sender without a window; the probe and the window watch such an
// address through a receiver.
#pragma once

#include "Probe.h"

#include <atomic>
#include <cstdint>
#include <string>

class TLxCamReceiver;

// "lx://HOST[:PORT]" (port 7777 when missing).
bool IsStreamAddress(const std::string& Address);
bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port);
// "[HOST:]PORT" of --serve; the host defaults to 127.0.0.1.
bool SplitServeAddress(const std::string& Text, std::string& Host, uint16_t& Port);

// Serves the camera at CamURL on Host:Port until Stop is set (or Seconds passed when
// above 0). Prints one JSON line when listening and one per receiver that connects
// or leaves. Returns the exit status (0, or 1 when the port cannot be listened on).
int RunServe(const std::string& Listen, const std::string& CamURL, const std::atomic<bool>& Stop,
             double Seconds = 0);

// The probe of an lx:// address.
TProbeResult RunStreamProbe(const TProbeSettings& Settings);

// A receiver watching Address (connects to the sender, retrying while it is away).
// Main thread.
void StartStreamReceiver(TLxCamReceiver& Receiver, const std::string& Address);
