// make_packages IN.mdl OUT.slx OUT_PACKAGE.mdl: the model of a classic text file written as an
// .slx and as a text package, with the package writer the tests use. The examples' demo.slx and
// demo_package.mdl are made with it from demo.mdl.
#include <fstream>
#include <iostream>
#include <sstream>

#include "package_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_packages IN.mdl OUT.slx OUT_PACKAGE.mdl\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "make_packages: cannot read " << argv[1] << "\n";
        return 2;
    }
    try {
        const sfb_test::Parts parts = sfb_test::packageParts(text.str(), sfb_test::PackageLayout::Split);
        std::ofstream(argv[2], std::ios::binary) << sfb_test::slxBytes(parts);
        std::ofstream(argv[3], std::ios::binary) << sfb_test::textPackage(parts);
    } catch (const std::exception& e) {
        std::cerr << "make_packages: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
