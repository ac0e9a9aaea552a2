#pragma once

namespace vellora {

// Sets the variables of the environment that our libraries would set when they first start
// (libvips its VIPSHOME), to what they would set. Called at the start of main, before any
// thread starts: a setenv beside another thread's reading of the environment is undefined.
void settleLibraryEnvironment();

} // namespace vellora
