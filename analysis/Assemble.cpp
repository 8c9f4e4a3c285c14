#include "analysis/AutoEdit.h"

namespace torvex
{

} // namespace torvex
