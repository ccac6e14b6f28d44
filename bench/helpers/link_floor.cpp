// The start-up floor of a program shaped like halvo-core: it loads exactly
// the core's shared libraries (bench/startup.py checks the lists match) and
// exits without doing anything.
int main() { return 0; }
