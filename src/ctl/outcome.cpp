/*
 * Maps each exit status to the short name shown in --json output, one fixed string per enumerator.
 */
#include "ctl/outcome.h"

namespace ctl {

char const* reason_name(ExitStatus status)
{
    switch (status) {
    case ExitStatus::ok:
        return "ok";
    case ExitStatus::failure:
        return "failure";
    case ExitStatus::usage:
        return "usage";
    case ExitStatus::not_running:
        return "not_running";
    case ExitStatus::permission_denied:
        return "permission_denied";
    case ExitStatus::no_answer:
        return "no_answer";
    case ExitStatus::service_failed:
        return "service_failed";
    case ExitStatus::bad_answer:
        return "bad_answer";
    case ExitStatus::key_unusable:
        return "key_unusable";
    }
    // Reached only by an integer cast to ExitStatus that matches no enumerator.
    return "failure";
}

}
