#include "cli/agent/AgentMessages.h"
