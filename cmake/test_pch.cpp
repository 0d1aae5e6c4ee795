// The source of the target that builds the test programs' shared precompiled
// header (cmake/Orvanta.cmake); it compiles to nothing.
