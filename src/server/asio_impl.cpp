// Asio's sources are compiled here once for the whole program (ASIO_SEPARATE_COMPILATION), so
// that the other files of the server include only its declarations.
#include <asio/impl/src.hpp>
