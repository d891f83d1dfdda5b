// Defines one global integer, set to zero, with external linkage.
int caltrimPlatformAnchor = 0;
