-- The sales schema that Lumo reads and writes. The service never creates or migrates it: load this file
-- into an empty database (`mariadb <db> < db/schema.sql`).
--
-- Column types follow the value kinds of the query layer: INT for ids and references, TINYINT for small
-- flags, BOOLEAN for true/false columns, DATE for calendar days, DATETIME for moments, VARCHAR/TEXT for
-- texts, and money and quantities as text exactly as entered. Item numbers and box measures are DECIMAL
-- so that lists order them as numbers (item 10 after item 9) and the largest item number is numeric.
--
-- Many references are deliberately left without foreign keys: the sales records keep rows that name a
-- user, customer, status, state, country or product that is gone (the readers outer-join them and show
-- NULL), a document without a rendered PDF names user 0, and an order that revises none names parent 0.
-- Foreign keys are kept where a row truly belongs to its parent: a document's line items and a
-- customer's addresses go with it, and products and attachments need their principle (principles are
-- never deleted).

CREATE TABLE users (
  id INT NOT NULL AUTO_INCREMENT,
  username VARCHAR(100) NOT NULL,
  first_name VARCHAR(100) NOT NULL,
  last_name VARCHAR(100) NOT NULL,
  email VARCHAR(255) NOT NULL,
  type VARCHAR(32) NOT NULL,
  enabled BOOLEAN NOT NULL DEFAULT TRUE,
  archived BOOLEAN NULL DEFAULT FALSE,
  mobile VARCHAR(50) NOT NULL DEFAULT '',
  direct_phone VARCHAR(50) NOT NULL DEFAULT '',
  phone VARCHAR(50) NOT NULL DEFAULT '',
  phone_extension VARCHAR(20) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY idx_users_username (username),
  KEY idx_users_archived_name (archived, first_name, last_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE statuses (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(100) NOT NULL,
  color VARCHAR(32) NULL,
  PRIMARY KEY (id),
  KEY idx_statuses_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE countries (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(100) NOT NULL,
  PRIMARY KEY (id),
  KEY idx_countries_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE states (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(100) NOT NULL,
  shortform VARCHAR(20) NULL,
  enqform VARCHAR(20) NULL,
  PRIMARY KEY (id),
  KEY idx_states_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE customers (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  trading_name VARCHAR(255) NOT NULL,
  abn VARCHAR(32) NULL,
  created DATETIME NOT NULL,
  notes TEXT NOT NULL,
  discount_pricing_policies TEXT NOT NULL,
  payment_terms VARCHAR(255) NOT NULL,
  customer_category_id INT NOT NULL,
  url VARCHAR(255) NOT NULL,
  country_id INT NOT NULL,
  PRIMARY KEY (id),
  KEY idx_customers_name (name),
  KEY idx_customers_abn (abn),
  KEY idx_customers_country (country_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE addresses (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  address TEXT NOT NULL,
  city VARCHAR(100) NOT NULL,
  state_id INT NOT NULL,
  country_id INT NOT NULL,
  customer_id INT NOT NULL,
  type VARCHAR(32) NOT NULL,
  postcode VARCHAR(20) NOT NULL,
  PRIMARY KEY (id),
  KEY idx_addresses_customer_name (customer_id, name),
  KEY idx_addresses_name (name),
  CONSTRAINT fk_addresses_customer FOREIGN KEY (customer_id) REFERENCES customers (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE principles (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  short_name VARCHAR(50) NULL,
  code INT NOT NULL,
  PRIMARY KEY (id),
  KEY idx_principles_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE products (
  id INT NOT NULL AUTO_INCREMENT,
  principle_id INT NOT NULL,
  product_category_id INT NOT NULL,
  title VARCHAR(255) NOT NULL,
  description TEXT NOT NULL,
  model_number VARCHAR(100) NULL,
  model_number_format VARCHAR(100) NULL,
  notes TEXT NULL,
  stock BOOLEAN NOT NULL DEFAULT FALSE,
  item_code VARCHAR(100) NOT NULL,
  item_description TEXT NOT NULL,
  PRIMARY KEY (id),
  KEY idx_products_principle_title (principle_id, title),
  KEY idx_products_category_title (product_category_id, title),
  KEY idx_products_title (title),
  KEY idx_products_item_code (item_code),
  CONSTRAINT fk_products_principle FOREIGN KEY (principle_id) REFERENCES principles (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE documents (
  id INT NOT NULL AUTO_INCREMENT,
  type VARCHAR(32) NOT NULL,
  created DATETIME NOT NULL,
  user_id INT NOT NULL,
  doc_page_count INT NOT NULL DEFAULT 0,
  lumo_reference VARCHAR(100) NOT NULL,
  pdf_filename VARCHAR(255) NOT NULL DEFAULT '',
  pdf_created_at DATETIME NOT NULL,
  pdf_created_by_user_id INT NOT NULL DEFAULT 0,
  shipping_details TEXT NULL,
  revision INT NOT NULL DEFAULT 0,
  bill_to TEXT NULL,
  ship_to TEXT NULL,
  email_sent_at DATETIME NOT NULL,
  email_sent_by_user_id INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_documents_created (created),
  KEY idx_documents_type_created (type, created),
  KEY idx_documents_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE line_items (
  id INT NOT NULL AUTO_INCREMENT,
  item_number DECIMAL(10, 2) NOT NULL,
  `option` BOOLEAN NOT NULL DEFAULT FALSE,
  quantity VARCHAR(50) NOT NULL,
  title VARCHAR(255) NOT NULL,
  description TEXT NOT NULL,
  document_id INT NOT NULL,
  product_id INT NULL,
  has_text_prices BOOLEAN NOT NULL DEFAULT FALSE,
  has_price TINYINT NOT NULL DEFAULT 1,
  unit_price_string VARCHAR(100) NULL,
  gross_price_string VARCHAR(100) NULL,
  costing_id INT NULL,
  gross_unit_price VARCHAR(50) NULL,
  net_unit_price VARCHAR(50) NULL,
  discount_percent VARCHAR(50) NULL,
  discount_amount_unit VARCHAR(50) NULL,
  discount_amount_total VARCHAR(50) NULL,
  gross_price VARCHAR(50) NULL,
  net_price VARCHAR(50) NULL,
  PRIMARY KEY (id),
  KEY idx_line_items_document_item (document_id, item_number),
  KEY idx_line_items_product_item (product_id, item_number),
  KEY idx_line_items_item_number (item_number),
  CONSTRAINT fk_line_items_document FOREIGN KEY (document_id) REFERENCES documents (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE enquiries (
  id INT NOT NULL AUTO_INCREMENT,
  created DATETIME NOT NULL,
  submitted DATETIME NULL DEFAULT NULL,
  title VARCHAR(255) NOT NULL,
  user_id INT NOT NULL,
  customer_id INT NOT NULL,
  contact_id INT NOT NULL,
  contact_user_id INT NOT NULL,
  state_id INT NOT NULL,
  country_id INT NOT NULL,
  principle_id INT NOT NULL,
  status_id INT NOT NULL,
  comments TEXT NOT NULL,
  principle_code INT NOT NULL,
  gst BOOLEAN NOT NULL DEFAULT TRUE,
  billing_address_id INT NULL,
  shipping_address_id INT NULL,
  posted BOOLEAN NOT NULL DEFAULT FALSE,
  email_count INT NOT NULL DEFAULT 0,
  invoice_count INT NOT NULL DEFAULT 0,
  job_count INT NOT NULL DEFAULT 0,
  quote_count INT NOT NULL DEFAULT 0,
  archived TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_enquiries_status (status_id),
  KEY idx_enquiries_archived_status (archived, status_id),
  KEY idx_enquiries_customer (customer_id),
  KEY idx_enquiries_user (user_id),
  KEY idx_enquiries_contact_user (contact_user_id),
  KEY idx_enquiries_principle_state (principle_code, state_id),
  KEY idx_enquiries_title (title)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE quotes (
  id INT NOT NULL AUTO_INCREMENT,
  document_id INT NOT NULL,
  enquiry_id INT NOT NULL,
  date_issued DATE NOT NULL,
  valid_until DATE NOT NULL,
  PRIMARY KEY (id),
  KEY idx_quotes_valid_until (valid_until),
  KEY idx_quotes_document (document_id),
  KEY idx_quotes_enquiry (enquiry_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per reminder letter sent. No uniqueness on (quote_id, reminder_type): the reminder run guards
-- its once-only rule itself.
CREATE TABLE quote_reminders (
  id INT NOT NULL AUTO_INCREMENT,
  quote_id INT NOT NULL,
  reminder_type INT NOT NULL,
  date_sent DATETIME NOT NULL,
  username VARCHAR(100) NULL,
  PRIMARY KEY (id),
  KEY idx_quote_reminders_quote_type_sent (quote_id, reminder_type, date_sent)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE purchase_orders (
  id INT NOT NULL AUTO_INCREMENT,
  issue_date DATETIME NOT NULL,
  dispatch_date DATETIME NOT NULL,
  date_arrived DATETIME NOT NULL,
  title VARCHAR(255) NOT NULL,
  principle_id INT NOT NULL,
  principle_reference VARCHAR(255) NOT NULL,
  document_id INT NOT NULL,
  currency_id INT NULL,
  ordered_from TEXT NOT NULL,
  description TEXT NOT NULL,
  dispatch_by VARCHAR(255) NOT NULL,
  deliver_to TEXT NOT NULL,
  shipping_instructions TEXT NOT NULL,
  jobs_text TEXT NOT NULL,
  freight_forwarder_text TEXT NOT NULL,
  parent_purchase_order_id INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_purchase_orders_issue_date (issue_date),
  KEY idx_purchase_orders_principle_issue (principle_id, issue_date),
  KEY idx_purchase_orders_document (document_id),
  KEY idx_purchase_orders_parent (parent_purchase_order_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE boxes (
  id INT NOT NULL AUTO_INCREMENT,
  shipment_id INT NOT NULL,
  length DECIMAL(10, 2) NOT NULL,
  width DECIMAL(10, 2) NOT NULL,
  height DECIMAL(10, 2) NOT NULL,
  weight DECIMAL(10, 2) NOT NULL,
  PRIMARY KEY (id),
  KEY idx_boxes_shipment (shipment_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Attachments are archived, never deleted: `archived` 1 marks a deleted one.
CREATE TABLE attachments (
  id INT NOT NULL AUTO_INCREMENT,
  principle_id INT NOT NULL,
  created DATETIME NOT NULL,
  modified DATETIME NOT NULL,
  name VARCHAR(255) NOT NULL,
  filename VARCHAR(255) NOT NULL,
  file VARCHAR(255) NOT NULL,
  type VARCHAR(100) NOT NULL,
  size INT NOT NULL,
  description TEXT NOT NULL,
  archived BOOLEAN NOT NULL DEFAULT FALSE,
  PRIMARY KEY (id),
  KEY idx_attachments_archived_created (archived, created),
  KEY idx_attachments_principle (principle_id, archived, created),
  CONSTRAINT fk_attachments_principle FOREIGN KEY (principle_id) REFERENCES principles (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
