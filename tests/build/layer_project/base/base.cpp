int CheckBase() { return 1; }
