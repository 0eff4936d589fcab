// Defines a function with an empty body; calling it has no effect.
void vqerrlog_placeholder() {}
