#pragma once

namespace quarvel {

// Gives the application base the product's identity strings and its version, as start-up does
// before anything else reads them.
void setProductIdentity();

}  // namespace quarvel
