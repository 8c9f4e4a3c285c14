#include "support/EditingWorkspace.h"
