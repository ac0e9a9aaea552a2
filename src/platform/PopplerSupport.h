#pragma once

// Poppler helpers shared by the platform's Poppler layers; not for use outside src/platform.
namespace vellora {

// Poppler reports every oddity of a damaged file, through its own callback (C++ interface) and
// through GLib's log (GLib interface); the system logs nothing. Silences both, once per process.
void quietPoppler();

} // namespace vellora
