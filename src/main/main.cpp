/*
 * Starts the program with the product's compiled-in literals.
 */
#include "main/program.hpp"

int main() { vaelt::program::run(vaelt::config::productLiterals()); }
