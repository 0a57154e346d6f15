/*
 * Maps each SessionError to a fixed sentence for the log and for callers of save.
 */
#include "session/session_error.h"

namespace frontserver::session {

std::string_view errorText(SessionError error) {
    switch (error) {
        case SessionError::kInvalidName:
            return "the session name is not a valid cookie name";
        case SessionError::kValueTooLong:
            // The 4096 is written out here, not taken from kMaxCookieValueBytes, so changing that
            // limit means changing this text too.
            return "the cookie value is longer than 4096 bytes";
        case SessionError::kNotDecodable:
            return "the cookie value could not be decoded";
        case SessionError::kBadSignature:
            return "the cookie value's signature is not valid";
        case SessionError::kBadTime:
            return "the cookie value's time of issue is not a whole number of seconds";
        case SessionError::kExpired:
            return "the cookie value has expired";
        case SessionError::kNotDeserialisable:
            return "the session values could not be deserialised";
        case SessionError::kNotSerialisable:
            return "the session values could not be serialised";
        case SessionError::kInvalidCookieOption:
            return "the cookie's path or domain holds a character a cookie attribute may not";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, since
    // every enumerator returns inside the switch.
    return "unknown session error";
}

}  // namespace frontserver::session
