// A library that only has to load.
