// The setting `ipc_shared_key`: the secret byte string shared with the client, read from a key file at
// start-up. The file must be a regular file that neither group nor others may read or write; one
// trailing line break is not part of the key. Only the derived signing key outlives the load: the raw
// bytes are cleansed, and no error text ever carries them. No locks.
#pragma once

#include "base/error.h"
#include "service/ipc/signing.h"

#include <string>

namespace service::ipc {

// The environment variable that names another key file.
inline constexpr char SHARED_KEY_FILE_VARIABLE[] = "VARNOX_SHARED_KEY_FILE";

// $VARNOX_SHARED_KEY_FILE when set and non-empty, else the platform's default location.
std::string shared_key_path();

// The signing key derived from the key file at `path`. A failure is one line naming the file and the
// reason, e.g. "cannot load the shared key from <path>: the file is empty".
base::Result<SigningKey> load_ipc_shared_key(std::string const& path);

}
