#pragma once

// Prints the licence agreement on standard output: five blocks (the product, the disclaimer of
// warranty, the limitation of liability, the restrictions of use, the rule on distribution).
void PrintLicence();
