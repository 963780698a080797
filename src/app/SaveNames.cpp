#include "SaveNames.h"
