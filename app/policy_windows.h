#pragma once
#include <string>
#include <vector>

#include "config.h"

// The machine policy value "Config" under HKLM\SOFTWARE\Policies\Tallwyn\Pellora<suffix>,
// read in the 64-bit registry view; Data is empty when the key or value is missing,
// is no string, or is empty.
configSource policySource();

// The administrator source of this installation: the policy value when it is set,
// otherwise config.json beside the executable. Always exactly one entry.
std::vector<configSource> configSources();
