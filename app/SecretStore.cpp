// glib's headers must come before any Qt header (Qt's "signals" macro breaks
// gio's), so this unit uses no Qt.
#include <libsecret/secret.h>

#include "SecretStore.h"

#include "lx/core/LxType.h"

#include <mutex>

namespace {

// decltype gives each slot the exact type declared in the library's header, so a call through it
// is checked at compile time like a direct call.
#define LX_SECRET_SLOT(name) decltype(&::name) name = nullptr

// The entries of libsecret and glib that the store calls, typed by their headers;
// the libraries are never linked.
struct TLxSecretFuncs
{
    LX_SECRET_SLOT(secret_password_store_sync);
    LX_SECRET_SLOT(secret_password_lookup_sync);
    LX_SECRET_SLOT(secret_password_clear_sync);
    LX_SECRET_SLOT(secret_password_free);
    LX_SECRET_SLOT(g_error_free);
};

#undef LX_SECRET_SLOT

// Filled by LoadLocked and used only after Loaded() has returned true; until then the slots are
// null.
TLxSecretFuncs gFuncs;

enum class TLxSecretLib
{
    Secret,
    GLib
};

#define LX_SECRET_ENTRY(lib, name) LX_LIBRARY_ENTRY(TLxSecretLib, gFuncs, lib, name, Required)

// One row per slot of TLxSecretFuncs. A slot added there without a row here would stay null
// although loading succeeds.
const TLxLibraryEntry<TLxSecretLib> cEntries[] = {
    LX_SECRET_ENTRY(Secret, secret_password_store_sync),
    LX_SECRET_ENTRY(Secret, secret_password_lookup_sync),
    LX_SECRET_ENTRY(Secret, secret_password_clear_sync),
    LX_SECRET_ENTRY(Secret, secret_password_free),
    LX_SECRET_ENTRY(GLib, g_error_free),
};

#undef LX_SECRET_ENTRY

// Tried without Loaded means the load failed, and that result stands until the program ends.
struct TLxSecretBinding
{
    // Guards the load; the slots are written under it once, before Loaded is set.
    std::mutex Lock;
    TLxLibrary Secret;
    TLxLibrary GLib;
    bool Tried = false;
    bool Loaded = false;

    // The caller holds Lock. Tried is set first, so each early return is final and no later call
    // searches for the libraries again.
    void LoadLocked()
    {
        Tried = true;
        if (!Secret.Load("libsecret-1.so.0") || !GLib.Load("libglib-2.0.so.0")) return;
        for (const auto& e : cEntries) {
            void* address = (e.Lib == TLxSecretLib::Secret ? Secret : GLib).Proc(e.Name);
            if (!address) {
                // Drops the entries bound so far, so the table is either complete or empty.
                gFuncs = TLxSecretFuncs{};
                return;
            }
            e.Bind(address);
        }
        Loaded = true;
    }
};

TLxSecretBinding& Binding()
{
    static TLxSecretBinding binding;
    return binding;
}

// Items are found by the schema's name and these attributes.
const SecretSchema* Schema()
{
    // Built once, at the first call. The value initialization leaves the fourth attribute's name
    // null, which ends the list for libsecret.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.feedtoggle.Camera";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"camera", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"address", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The message of error (freed), or Fallback when there is none.
std::string TakeError(GError* error, const char* Fallback)
{
    if (!error) return Fallback;
    std::string text = error->message ? error->message : Fallback;
    gFuncs.g_error_free(error);
    return text;
}

} // namespace

bool TSecretStore::Loaded()
{
    TLxSecretBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    if (!b.Tried) b.LoadLocked();
    return b.Loaded;
}

bool TSecretStore::Store(const TSecretKey& Key, const std::string& Password, std::string& Error)
{
    if (!Loaded()) {
        Error = "libsecret-1.so.0 is not installed";
        return false;
    }
    // libsecret replaces only an item whose attributes all match. Without this, a password stored
    // for the camera's earlier address or user would remain beside the new one.
    Clear(Key.Camera);
    GError* error = nullptr;
    const std::string label = "FeedToggle: Cam " + Key.Camera + " password";
    // The attributes are name and value pairs in a variadic list; the closing nullptr ends it and
    // must stay last.
    const gboolean ok = gFuncs.secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), Password.c_str(), nullptr, &error, "camera",
        Key.Camera.c_str(), "address", Key.Address.c_str(), "user", Key.User.c_str(), nullptr);
    if (ok) return true;
    Error = TakeError(error, "the secret store refused the password");
    return false;
}

bool TSecretStore::Lookup(const TSecretKey& Key, std::string& Password)
{
    if (!Loaded()) return false;
    GError* error = nullptr;
    gchar* found =
        gFuncs.secret_password_lookup_sync(Schema(), nullptr, &error, "camera", Key.Camera.c_str(), "address",
                                           Key.Address.c_str(), "user", Key.User.c_str(), nullptr);
    // An error and a missing item both end as false, with Password left as it was.
    if (error) gFuncs.g_error_free(error);
    if (!found) return false;
    Password = found;
    gFuncs.secret_password_free(found); // wipes it
    return true;
}

void TSecretStore::Clear(const std::string& Camera)
{
    if (!Loaded()) return;
    GError* error = nullptr;
    // Only the camera is given, so items match whatever their address and user are.
    gFuncs.secret_password_clear_sync(Schema(), nullptr, &error, "camera", Camera.c_str(), nullptr);
    if (error) gFuncs.g_error_free(error);
}
