/*
 * Holds the licence agreement as separate string literals and prints them back to back on standard
 * output. Each block brings its own heading and line breaks, and the print call puts nothing
 * between them, so a block can be edited alone while the order on screen depends on the argument
 * list.
 */
#include "status/licence.h"

#include <cstdio>

#include "base/platform/console_output.h"

namespace {

// The leading line feed sets the title off from whatever was printed before, and the two at the
// end make the blank line before the next block.
constexpr const char* kLicenceProduct =
    "\nQuillwork Client Licence Agreement\n"
    "==================================\n\n"
    "The Quillwork client is the program through which volunteers lend the spare\n"
    "time of their computers to the Quillwork distributed-computing project. It\n"
    "fetches work units from the project's servers, has each one computed by a\n"
    "signature-checked scientific core, and returns the results so that they can\n"
    "be credited to the user name and team you chose. By installing or running the\n"
    "client you accept the terms below.\n\n";

constexpr const char* kLicenceWarranty =
    "1. No warranty\n"
    "The client and the cores it downloads are provided \"as is\", without any\n"
    "warranty, express or implied, including but not limited to warranties of\n"
    "merchantability, fitness for a particular purpose and non-infringement. The\n"
    "project does not promise that the client will run without interruption or\n"
    "error, that work units will always be available, or that any result you\n"
    "compute will be used.\n\n";

constexpr const char* kLicenceLiability =
    "2. Limitation of liability\n"
    "In no event shall the Quillwork project, its members or its contributors be\n"
    "liable for any damage whatsoever, direct or indirect, including loss of data,\n"
    "loss of use, wear of hardware, energy costs or interruption of other work,\n"
    "arising out of the use of or the inability to use the client, even when told\n"
    "of the possibility of such damage. You run the client at your own risk.\n\n";

constexpr const char* kLicenceRestrictions =
    "3. Restrictions of use\n"
    "Run the client only on computers that you own or are allowed to use for this\n"
    "purpose. Do not alter the client, its cores, its work units or its results in\n"
    "order to return false or unchecked results, to claim credit for work not done,\n"
    "or to disturb the project's servers. Results are the property of the project\n"
    "and may be published for scientific use.\n\n";

constexpr const char* kLicenceDistribution =
    "4. Distribution\n"
    "You may pass the client on to others free of charge, unchanged and complete\n"
    "with this agreement. Selling it, bundling it with other products or offering\n"
    "changed copies needs the written permission of the Quillwork project.\n\n";

}  // namespace

void PrintLicence() {
  // The blocks are arguments and not the format, so a percent sign added to the agreement prints
  // as it stands. A further block needs both another %s and another argument.
  std::printf("%s%s%s%s%s", kLicenceProduct, kLicenceWarranty, kLicenceLiability, kLicenceRestrictions,
              kLicenceDistribution);
  // One flush is enough here because it follows the last block.
  ConsoleFlush();
}
