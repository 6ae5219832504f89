// The shared library is made of the layer archives; it needs one source of its own.
