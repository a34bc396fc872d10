/*
 * Proves to a peer that this side knows the shared secret and checks the same of the peer. The
 * constructor draws a nonce and Challenge wraps it in a record. Take then accepts the peer's
 * challenge, keeps its nonce and returns the proof to send; after that it accepts the peer's
 * proof, which ends the exchange. The order is fixed, because a proof cannot be checked until the
 * peer's nonce is known.
 */
#include "lx/stream/LxStreamAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

const char* RoleName(bool Sender)
{
    return Sender ? "sender" : "receiver";
}

} // namespace

TLxStreamAuth::TLxStreamAuth(const std::string& Secret, bool IsSender) : FSecret(Secret), FIsSender(IsSender)
{
    if (FSecret.empty()) throw ELyxoraError("an empty shared secret");
    // RAND_bytes returns 1 on success; any other result ends construction, so no challenge goes
    // out with the zero-filled nonce.
    if (RAND_bytes(FNonce.data(), static_cast<int>(FNonce.size())) != 1)
        throw ELyxoraError("no random bytes for the link's challenge");
}

TLxStreamAuth::~TLxStreamAuth()
{
    OPENSSL_cleanse(FSecret.data(), FSecret.size());
}

std::unique_ptr<TLxCmd> TLxStreamAuth::Challenge() const
{
    auto c = std::make_unique<TLxCmd>(std::string(cLxAuthChallenge));
    c->AddString("Role", RoleName(FIsSender));
    TLxCmdParamItem& n = c->Params.Add();
    n.Name = "Nonce";
    n.ParamType = TLxParamType::lxptBin;
    n.WriteValue(FNonce.data(), FNonce.size());
    return c;
}

// Both ends must build the same bytes, so the nonces are ordered by part played: a prover passes
// the peer's nonce first, a verifier its own. The input is 11 + 6 + 64 = 81 bytes for a sender's
// proof and 83 for a receiver's.
std::array<uint8_t, 32> TLxStreamAuth::Mac(bool OfSender, const uint8_t* VerifierNonce,
                                           const uint8_t* ProverNonce) const
{
    std::string data = std::string("lx-link-v1 ") + RoleName(OfSender);
    data.append(reinterpret_cast<const char*>(VerifierNonce), 32);
    data.append(reinterpret_cast<const char*>(ProverNonce), 32);
    std::array<uint8_t, 32> out{};
    unsigned int n = 0;
    HMAC(EVP_sha256(), FSecret.data(), static_cast<int>(FSecret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &n);
    return out;
}

bool TLxStreamAuth::Take(const TLxCmd& Cmd, std::unique_ptr<TLxCmd>& Reply, std::string& Error)
{
    Reply.reset();
    if (Cmd.Cmd == cLxAuthChallenge) {
        const TLxCmdParamItem* nonce = Cmd.ParamByName("Nonce");
        // One challenge per link: a second would replace the nonce the proof already sent was
        // built on. The size must match before the copy into the fixed array.
        if (FHavePeerNonce || !nonce || nonce->ValueSize() != FPeerNonce.size()) {
            Error = "the peer sent a malformed challenge";
            return false;
        }
        if (Cmd.GetAsStringSafe("Role") != RoleName(!FIsSender)) {
            Error = std::string("the peer is not a ") + RoleName(!FIsSender);
            return false;
        }
        nonce->ReadValue(FPeerNonce.data(), FPeerNonce.size());
        if (CRYPTO_memcmp(FPeerNonce.data(), FNonce.data(), FNonce.size()) == 0) {
            Error = "the peer sent back this side's own challenge";
            return false;
        }
        FHavePeerNonce = true;
        const auto mac = Mac(FIsSender, FPeerNonce.data(), FNonce.data());
        Reply = std::make_unique<TLxCmd>(std::string(cLxAuthProof));
        TLxCmdParamItem& m = Reply->Params.Add();
        m.Name = "MAC";
        m.ParamType = TLxParamType::lxptBin;
        m.WriteValue(mac.data(), mac.size());
        return true;
    }
    if (Cmd.Cmd == cLxAuthProof) {
        const TLxCmdParamItem* mac = Cmd.ParamByName("MAC");
        // FDone makes a repeated proof fail, and the length is tested first because the compare
        // below reads 32 bytes.
        if (!FHavePeerNonce || FDone || !mac || mac->ValueSize() != 32) {
            Error = "the peer sent a malformed proof of the shared secret";
            return false;
        }
        const auto want = Mac(!FIsSender, FNonce.data(), FPeerNonce.data());
        if (CRYPTO_memcmp(want.data(), mac->Value().data(), want.size()) != 0) {
            Error = "the peer does not know the shared secret";
            return false;
        }
        FDone = true;
        return true;
    }
    Error = "the peer sent data before proving the shared secret";
    return false;
}
