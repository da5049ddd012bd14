// Small catalog and snapshot builders shared by the reader-rule tests.

export const SOURCE = 'https://auth.example.test';

export function product(id, title, { autoship = false, sample = false, primaryTitle, months = 1 } = {}) {
  const attributes = { title, isAutoship: autoship, isFreeSampleEnabled: sample, monthsSupply: months };
  if (primaryTitle !== undefined) attributes.primaryTitle = primaryTitle;
  return { type: 'product', id, attributes };
}

export function subcategory(id, title, products) {
  return { type: 'product_subcategory', id, attributes: { title }, related: { products } };
}

export const flatCatalog = (subcategories, { practiceId = 77, epoch = 5 } = {}) => ({ practiceId, epoch, subcategories });

export function definition(overrides = {}) {
  return {
    id: 'dry-eye',
    conditionBucket: 'Dry eye',
    productFamilyKeys: ['tear-support-plus'],
    priority: 1,
    clauses: [{ mode: 'phrase', variants: ['dry eye'] }],
    ...overrides,
  };
}

export function snapshot(overrides = {}) {
  return { source: SOURCE, environment: 'staging', revision: 3, definitions: [definition()], ...overrides };
}
