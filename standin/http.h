// The request and response of one HTTP exchange, as the routes and the proxy see them.
#pragma once

#include <httplib.h>

namespace standin {

using Request = Request;
using Response = Response;

}  // namespace standin
