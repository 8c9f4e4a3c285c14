#include "analysis/MultiFeatureBeats.h"

namespace torvex
{

std::optional<std::vector<std::vector<float>>> multiFeatureOnsetFunctions (const std::vector<float>&,
                                                                           const std::atomic<bool>*)
{
    return std::vector<std::vector<float>>();
}

size_t chooseByMaxAgreement (const std::vector<std::vector<float>>&)
{
    return 0;
}

} // namespace torvex
