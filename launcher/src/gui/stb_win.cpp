// The PNG and JPEG readers and the PNG writer of stb. Debian's shared libstb gives them to the Linux
// build; the Windows build compiles them here, from the same headers.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
