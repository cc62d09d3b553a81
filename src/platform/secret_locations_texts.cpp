/*
 * Defines the refusal text that user_files returns for secret places.
 */
#include "platform/secret_locations_texts.h"

namespace kelo::secret_locations_texts {

const std::string_view refused = "这里存放密钥或凭据(如 ~/.ssh、Kelo 的 apis.json、进程的环境变量),Kelo 不读取也不显示它的内容";

} // namespace kelo::secret_locations_texts
