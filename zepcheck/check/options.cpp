#include "zepcheck/check/options.h"

std::string accountText(const Options& options) {
    return (options.domain.empty() ? "" : options.domain + "\\") + options.user;
}
