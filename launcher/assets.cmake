# Shipped data compiled into launcher_texts; each file is rebuilt into the program when it changes.
tsm_embed_file(launcher_texts ${PROJECT_SOURCE_DIR}/launcher/assets/locales.json launcher_locales_json)
tsm_embed_file(launcher_texts ${PROJECT_SOURCE_DIR}/launcher/i18n/en.po launcher_catalog_en)
tsm_embed_file(launcher_texts ${PROJECT_SOURCE_DIR}/launcher/i18n/ru.po launcher_catalog_ru)
