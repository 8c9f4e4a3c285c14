#include "separation/network/tensors.h"
