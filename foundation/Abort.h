#pragma once
// The silent abort: raised to end what the user started without a further
// message, when the reason has already been shown (or the user chose it).
// Whoever catches errors for the user (the application's exception handler)
// shows nothing for it; a bus send that meets it answers false, so the
// sender skips its remaining steps.
#include <exception>

namespace foundation {

class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

} // namespace foundation
