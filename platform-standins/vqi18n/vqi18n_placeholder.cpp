// Defines one empty function; calling it has no effect.
void vqi18n_placeholder() {}
