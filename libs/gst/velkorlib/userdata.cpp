#include "userdata.h"
