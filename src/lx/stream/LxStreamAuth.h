// The proof of a shared secret between a sender and a receiver, carried as two
// system command records that a peer without a secret never sends:
//
//   "LXS_AUTH_CHALLENGE"  Role (string "sender" or "receiver"), Nonce (32 random bytes)
//   "LXS_AUTH_PROOF"      MAC (32 bytes)
//
// Each side sends its challenge as soon as the connection is up. On the peer's
// challenge it answers with HMAC-SHA-256(secret, "lx-link-v1 " + own role + peer's
// nonce + own nonce). It checks the peer's proof against the same sum with the
// roles swapped, in constant time. The role in the sum keeps a proof from being
// reflected back; the fresh nonces keep an old one from being replayed. The secret
// itself never leaves the process.
//
// Not thread-safe: one per link, used by its reading thread.
#pragma once

#include "lx/stream/LxCmd.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

inline constexpr std::string_view cLxAuthChallenge = "LXS_AUTH_CHALLENGE";
inline constexpr std::string_view cLxAuthProof = "LXS_AUTH_PROOF";

class TLxStreamAuth
{
  public:
    // Secret must not be empty.
    TLxStreamAuth(const std::string& Secret, bool IsSender);
    ~TLxStreamAuth();
    TLxStreamAuth(const TLxStreamAuth&) = delete;
    TLxStreamAuth& operator=(const TLxStreamAuth&) = delete;

    static bool IsAuthCmd(std::string_view Name) { return Name == cLxAuthChallenge || Name == cLxAuthProof; }

    // The first record to send.
    std::unique_ptr<TLxCmd> Challenge() const;
    // Takes a record of the peer. Reply: the proof to send, when one is due. False,
    // with Error set, when the peer failed; the link must then be closed.
    bool Take(const TLxCmd& Cmd, std::unique_ptr<TLxCmd>& Reply, std::string& Error);
    // The peer has proved the secret.
    bool Done() const { return FDone; }

  private:
    std::array<uint8_t, 32> Mac(bool OfSender, const uint8_t* VerifierNonce,
                                const uint8_t* ProverNonce) const;

    std::string FSecret;
    const bool FIsSender;
    std::array<uint8_t, 32> FNonce{};
    std::array<uint8_t, 32> FPeerNonce{};
    bool FHavePeerNonce = false;
    bool FDone = false;
};
