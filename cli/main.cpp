// tavrin-cli: the supply from the command line and from scripts. See --help.
#include "cli_options.h"
#include "cli_runner.h"
#include "usage_text.h"

#include "tavrin_version.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    const ParseResult parsed = parseCommandLine(args, options);
    // Help and version are answered even if parsing ended with some other error, but a usage error
    // comes first and is reported below.
    if (options.help && parsed.code != kExitUsage) {
        std::cout << usageText();
        return kExitOk;
    }
    if (options.version && parsed.code != kExitUsage) {
        std::cout << "tavrin-cli " << kTavrinVersion << '\n';
        return kExitOk;
    }
    // The port is named in front of the message once it is known. Errors other than usage can
    // truthfully add that nothing was sent, because the runner that would open the port is not
    // built yet.
    if (parsed.code != kExitOk) {
        std::cerr << "tavrin-cli: " << (options.port.empty() ? "" : options.port + ": ")
                  << parsed.message;
        if (parsed.code == kExitUsage)
            std::cerr << " (tavrin-cli --help)";
        else
            std::cerr << "; nothing was sent";
        std::cerr << std::endl;
        return parsed.code;
    }
    CliRunner runner(options, std::cout, std::cerr);
    return runner.run();
}
