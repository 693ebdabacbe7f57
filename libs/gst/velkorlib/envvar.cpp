#include "envvar.h"
