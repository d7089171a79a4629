#include "config/context.h"

namespace vantrel {

// Defined by the table that tools/embed_assets generates from web/build.
extern const AssetTableDescriptor kEmbeddedAssets;

Result<std::unique_ptr<AppContext>> generated_context() {
    return build_app_context(kEmbeddedAssets);
}

}  // namespace vantrel
