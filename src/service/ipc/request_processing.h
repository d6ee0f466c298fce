// Verifies a parsed request and runs its command against COREMANAGER.
//
// The signature is checked first, then the timestamp; only a request that passes both reaches
// the core manager (creating it on first use). Commands run one at a time under the service-wide
// lock of COREMANAGER, held until the response is signed. Lock order: that lock, then the core
// manager's own.
#pragma once

#include "base/error.h"
#include "service/ipc/ipc_request.h"
#include "service/ipc/ipc_response.h"

#include <cstdint>

namespace service::ipc {

// How far into the past a request's timestamp may lie, in seconds, both ends included.
inline constexpr std::uint64_t REQUEST_FRESHNESS_WINDOW = 30;

// Seconds since the Unix epoch; replaceable so tests can place the clock.
using UnixClock = std::uint64_t (*)();

// Whether the request's signature equals the one computed over its signing text.
bool verify_request_signature(IpcRequest const& request);

// timestamp <= now && now - timestamp <= 30, in unsigned arithmetic: the window reaches only
// into the past.
bool is_fresh(std::uint64_t timestamp, std::uint64_t now);

// The signed response for `request`, or the error of signing it.
base::Result<IpcResponse> process_request(IpcRequest const& request, UnixClock clock);
base::Result<IpcResponse> process_request(IpcRequest const& request);

}
