#include "chart.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<sourceKind, std::string_view>, 6> sourceKindNames{{
    {sourceKind::structuredIcd, "structured_icd"},
    {sourceKind::structuredDiagnosis, "structured_diagnosis"},
    {sourceKind::clinicalControl, "clinical_control"},
    {sourceKind::clinicalTable, "clinical_table"},
    {sourceKind::clinicalLabeled, "clinical_labeled"},
    {sourceKind::visibleBlock, "visible_block"},
}};

}  // namespace

std::string_view sourceKindName(sourceKind kind) {
    for (const auto& [k, name] : sourceKindNames)
        if (k == kind) return name;
    return {};
}

bool sourceKindOfName(std::string_view name, sourceKind& kind) {
    for (const auto& [k, n] : sourceKindNames) {
        if (n == name) {
            kind = k;
            return true;
        }
    }
    return false;
}
