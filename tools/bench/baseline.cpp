// The yardstick of the start-up bench: a program that does nothing but load the shared libraries
// zelk links (the build links it with the same libraries; scripts/bench checks the set).
int main() { return 0; }
