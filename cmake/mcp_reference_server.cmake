# The reference MCP server from npm (@modelcontextprotocol/server-everything), pinned by the
# lock file in tests/mcp/reference-server and installed into the build folder with `npm ci`.
# The tests and the benchmarks run it with node.
set(MCP_REFERENCE_SOURCE ${PROJECT_SOURCE_DIR}/tests/mcp/reference-server)
set(MCP_REFERENCE_DIR ${PROJECT_BINARY_DIR}/mcp-reference-server)
set(MCP_REFERENCE_SERVER
    ${MCP_REFERENCE_DIR}/node_modules/@modelcontextprotocol/server-everything/dist/index.js)

if(NOT TARGET mcp_reference_server)
  find_program(NPM npm REQUIRED)
  find_program(NODE node REQUIRED)
  set(stamp ${MCP_REFERENCE_DIR}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MCP_REFERENCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${MCP_REFERENCE_SOURCE}/package.json
            ${MCP_REFERENCE_SOURCE}/package-lock.json ${MCP_REFERENCE_DIR}
    COMMAND ${NPM} ci --prefix ${MCP_REFERENCE_DIR} --ignore-scripts --no-audit --no-fund
            --loglevel=error
    DEPENDS ${MCP_REFERENCE_SOURCE}/package.json ${MCP_REFERENCE_SOURCE}/package-lock.json
    COMMENT "Installing the reference MCP server from npm"
    VERBATIM)
  add_custom_target(mcp_reference_server ALL DEPENDS ${stamp})
endif()
