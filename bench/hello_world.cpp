// The baseline of the start-up row: the smallest C++ program that prints a line, built with the
// same compiler and flags as sfhost.
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
