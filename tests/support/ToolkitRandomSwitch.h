#ifndef TOOLKIT_RANDOM_SWITCH_H
#define TOOLKIT_RANDOM_SWITCH_H

/* Lets a test make the toolkit's random generator fail. A test executable
   that uses it links with -Wl,--wrap=lumiqex_random_data, so the library's
   calls reach the switch first and pass through while it is off. */
void SetToolkitRandomFails(bool fails);

#endif
