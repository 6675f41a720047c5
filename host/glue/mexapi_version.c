/*
 * The API version stamp that the build adds to every module, as the platform's own build
 * tooling does: which release built the module and which array API it expects.
 */
#define SFHOST_BUILT_BY_RELEASE  0x2026u
#define SFHOST_TARGET_API_VERSION 0x2017b0u

#ifdef __cplusplus
extern "C"
#endif
__attribute__((visibility("default")))
void mexfilerequiredapiversion(unsigned int *built_by_release, unsigned int *target_api_version)
{
    *built_by_release = SFHOST_BUILT_BY_RELEASE;
    *target_api_version = SFHOST_TARGET_API_VERSION;
}
