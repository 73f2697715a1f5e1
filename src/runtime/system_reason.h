// A host failure (an errno value) in the words of the line that a fatal end leaves on standard
// error: the system's own description in lower case, then the error's name, as in
// "too many open files (EMFILE)". The name is what a reader looks up (errno(3)); the description
// is what the operator reads first.
#pragma once

#include <string>

namespace viewpost::runtime {

/// The error's name, such as "EMFILE"; "error 1234" for a number the system has no name for.
std::string errorName(int error);

/// The description and the name: "too many open files (EMFILE)".
std::string systemReason(int error);

}  // namespace viewpost::runtime
