int CheckBase();
int CheckTop() { return CheckBase() + 1; }
