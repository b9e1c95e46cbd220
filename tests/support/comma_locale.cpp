#include "support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

const char* useCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR",
                             "German_Germany.1252", "de-DE"})
        if (std::setlocale(LC_ALL, name) != nullptr)
            return name;
#ifdef _WIN32
    return nullptr; // every Windows has the German locale: there is nothing to build
#else
    const std::string dir = (std::filesystem::temp_directory_path() / "setpoint_locale").string();
    const std::string locale = dir + "/de_DE.UTF-8";
    // Built before glibc first looks there: it remembers a locale it did not find.
    if (!std::filesystem::exists(locale + "/LC_NUMERIC")) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // localedef may report warnings through its exit status; setlocale tells whether it worked.
        const std::string build = "localedef -i de_DE -f UTF-8 " + locale + " >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(build.c_str());
    }
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
#endif
}
