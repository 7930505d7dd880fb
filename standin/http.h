// The request and response of one HTTP exchange, as the routes and the proxy see them.
#pragma once

#include <httplib.h>

namespace standin {

using Request = httplib::Request;
using Response = httplib::Response;

}  // namespace standin
