#include "desktop/native/app/startup.hpp"

namespace quillon {
const AssetSet& page_assets();  // generated from desktop/ui/dist at build time
}

int main() { return quillon::run(quillon::page_assets(), quillon::production_wiring()); }
