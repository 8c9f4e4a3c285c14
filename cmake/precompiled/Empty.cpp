// The precompiled headers are built as part of a library: this unit gives
// it something to compile.
