#include "net/net_state.h"

NetClient net;
