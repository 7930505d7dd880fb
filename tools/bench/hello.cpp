// The yardstick of the start-up bench: a bare C++ program, as small as a program can be.
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
