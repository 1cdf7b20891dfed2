# The brain's benchmark talks to the fake model server on loopback: its
# sources come in directly, as the release tree builds no test libraries.
find_package(OpenSSL REQUIRED)
target_sources(brain_bench PRIVATE ${PROJECT_SOURCE_DIR}/src/brain/model_server_fake.cpp
                                   ${PROJECT_SOURCE_DIR}/src/win/http_testserver_fake.cpp
                                   ${PROJECT_SOURCE_DIR}/src/win/http_testauthority_linux_fake.cpp)
target_link_libraries(brain_bench PRIVATE OpenSSL::SSL OpenSSL::Crypto)
