#include "Reference.h"
#include "RandomModel.h"
